# The host's serial devices: names, the list from udev, the latency timer over a fake sysfs
# tree, and the diagnosis over a fake /proc.
add_executable(ports_tests
  ${CMAKE_CURRENT_LIST_DIR}/LatencyTimerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PortDiagnosisTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SerialPortListTest.cpp)
target_link_libraries(ports_tests PRIVATE serialports line qevw_warnings GTest::gtest_main)
gtest_discover_tests(ports_tests)
