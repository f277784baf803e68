# The serial device layer, against real pseudo-terminals.
add_executable(serialdevice_tests
  ${CMAKE_CURRENT_LIST_DIR}/LineStateTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TermiosDeviceTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReopenTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Termios2Probe.cpp)
target_link_libraries(serialdevice_tests PRIVATE line qevw_warnings GTest::gtest_main)
gtest_discover_tests(serialdevice_tests)

# The network line, against a real ser2net and a loopback peer.
add_executable(netline_tests ${CMAKE_CURRENT_LIST_DIR}/NetLineTest.cpp)
target_link_libraries(netline_tests PRIVATE line testsupport qevw_warnings GTest::gtest_main)
gtest_discover_tests(netline_tests)

# One contract, every kind of line device: a pty, a raw TCP peer, ser2net.
add_executable(linedevice_contract_tests ${CMAKE_CURRENT_LIST_DIR}/LineDeviceContractTest.cpp)
target_link_libraries(linedevice_contract_tests PRIVATE line testsupport qevw_warnings
  GTest::gtest_main)
gtest_discover_tests(linedevice_contract_tests)
