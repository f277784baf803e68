# The host's serial devices: names, the list from udev, the latency timer over a fake sysfs
# tree, the diagnosis and the port check over a fake /proc and real ptys, the udev rule.
add_executable(ports_tests
  ${CMAKE_CURRENT_LIST_DIR}/LatencyTimerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PortDiagnosisTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PortDoctorTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SerialPortListTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UdevRuleTest.cpp)
target_link_libraries(ports_tests PRIVATE serialports line qevw_warnings GTest::gtest_main)
gtest_discover_tests(ports_tests)
