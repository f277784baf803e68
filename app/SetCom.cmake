# The communication settings dialog: a window, over the serial component it sets.
add_library(setcom STATIC ${CMAKE_CURRENT_LIST_DIR}/SetCom.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/RadioGroup.cpp)
set_target_properties(setcom PROPERTIES AUTOMOC ON)
target_include_directories(setcom PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(setcom PUBLIC serial monitorform errortext Qt6::Widgets PRIVATE qevw_warnings)
