add_executable(devicelock_tests ${CMAKE_CURRENT_LIST_DIR}/DeviceLockTest.cpp)
target_link_libraries(devicelock_tests PRIVATE line qevw_warnings GTest::gtest_main)
gtest_discover_tests(devicelock_tests)
