# The notification-area shell on the desktop; only the front end links it.
add_library(trayshell STATIC ${CMAKE_CURRENT_LIST_DIR}/NotifyShell_qt.cpp)
target_include_directories(trayshell PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(trayshell PUBLIC app Qt6::Widgets PRIVATE qevw_warnings)
