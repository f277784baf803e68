add_executable(hostfiles_tests ${CMAKE_CURRENT_LIST_DIR}/HostFilesTest.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/DosTimeTest.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/HostScopeTest.cpp)
target_link_libraries(hostfiles_tests PRIVATE host qevw_warnings GTest::gtest_main)
gtest_discover_tests(hostfiles_tests)

add_executable(codepage_tests ${CMAKE_CURRENT_LIST_DIR}/CodePageTest.cpp)
target_link_libraries(codepage_tests PRIVATE host qevw_warnings GTest::gtest_main)
gtest_discover_tests(codepage_tests)
