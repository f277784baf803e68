# The communication settings dialog, driven through Qt Test without a display.
add_executable(setcom_tests ${CMAKE_CURRENT_LIST_DIR}/SetComTest.cpp
                            ${PROJECT_SOURCE_DIR}/tests/line/Termios2Probe.cpp)
set_target_properties(setcom_tests PROPERTIES AUTOMOC ON)
target_link_libraries(setcom_tests PRIVATE setcom Qt6::Test qevw_warnings)
add_test(NAME setcom_tests COMMAND setcom_tests)
set_tests_properties(setcom_tests PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
