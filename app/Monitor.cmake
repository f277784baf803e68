# The line monitor's window and the device list of the settings dialog.
add_library(monitorform STATIC ${CMAKE_CURRENT_LIST_DIR}/MonitorForm.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/DeviceBox.cpp)
target_include_directories(monitorform PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(monitorform PUBLIC monitor serialports Qt6::Widgets PRIVATE qevw_warnings)

# The monitor as the main window has it: recorder, window, trace file, device advice.
add_library(linemonitor STATIC ${CMAKE_CURRENT_LIST_DIR}/LineMonitor.cpp)
target_include_directories(linemonitor PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(linemonitor PUBLIC monitorform serial host errortext PRIVATE qevw_warnings)
