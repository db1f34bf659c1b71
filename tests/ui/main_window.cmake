# The main window, its dial confirmation and call alert, and the single-instance hand-over.
set(_lsan "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/integration/lsan.supp:print_suppressions=0")

telquist_add_test(ui_call_alert SOURCES tst_call_alert.cpp DEPENDS telquist_ui)
telquist_add_test(ui_dial_progress SOURCES tst_dial_progress.cpp DEPENDS telquist_ui GUI)
telquist_add_test(platform_single_instance SOURCES tst_single_instance.cpp
    DEPENDS telquist_platform Qt6::Network)
if(TARGET telquist)
    telquist_add_test(ui_main_window
        SOURCES tst_main_window.cpp ${PROJECT_SOURCE_DIR}/tests/integration/fritzsim_fixture.h
        DEPENDS telquist_ui Qt6::Network GUI ENVIRONMENT ${_lsan} TELQUIST_SILENT=1)
    target_compile_definitions(tst_ui_main_window PRIVATE
        TELQUIST_GUI_PATH="$<TARGET_FILE:telquist>")
    add_dependencies(tst_ui_main_window telquist)
endif()
