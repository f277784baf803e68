add_executable(profilefile_tests ${CMAKE_CURRENT_LIST_DIR}/ProfileFileTest.cpp)
target_link_libraries(profilefile_tests PRIVATE host qevw_warnings GTest::gtest_main)
gtest_discover_tests(profilefile_tests)
