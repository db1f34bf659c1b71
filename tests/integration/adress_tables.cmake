telquist_add_test(integration_box_adress SOURCES tst_box_adress.cpp ${_fixture}
    ${PROJECT_SOURCE_DIR}/tests/app/cli_runner.h
    DEPENDS telquist_identification Qt6::Network ENVIRONMENT ${_lsan})
target_compile_definitions(tst_integration_box_adress PRIVATE
    TELQUIST_CLI_PATH="$<TARGET_FILE:telquist-cli>")
add_dependencies(tst_integration_box_adress telquist-cli)
