# The office-suite link against tools/officesim, which the test starts as a child process.
telquist_add_test(identification_office_link
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_office_link.cpp ${PROJECT_SOURCE_DIR}/tests/officesim_fixture.h
    DEPENDS telquist_identification Qt6::Network)
# The simulator's own tests.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
    add_test(NAME officesim_selftest
        COMMAND ${Python3_EXECUTABLE} -m unittest discover -s ${PROJECT_SOURCE_DIR}/tools/officesim
                -p test_*.py)
    set_tests_properties(officesim_selftest PROPERTIES TIMEOUT 300
        ENVIRONMENT "NO_PROXY=127.0.0.1,localhost;no_proxy=127.0.0.1,localhost;PYTHONDONTWRITEBYTECODE=1")
endif()
