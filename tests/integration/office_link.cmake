# The office-suite address import against tools/officesim (and tools/fritzsim for the call).
telquist_add_test(integration_office_import
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_office_import.cpp ${_fixture}
            ${PROJECT_SOURCE_DIR}/tests/officesim_fixture.h
            ${PROJECT_SOURCE_DIR}/tests/page_server.h
    DEPENDS telquist_identification telquist_telephony Qt6::Network ENVIRONMENT ${_lsan})
target_compile_definitions(tst_integration_office_import PRIVATE
    TELQUIST_CLI_PATH="$<TARGET_FILE:telquist-cli>")
add_dependencies(tst_integration_office_import telquist-cli)
