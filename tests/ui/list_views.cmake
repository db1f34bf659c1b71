# Tests of the call lists and their shared machinery.
telquist_add_test(ui_html_text SOURCES tst_html_text.cpp DEPENDS telquist_ui GUI)
telquist_add_test(ui_list_views SOURCES tst_list_views.cpp call_table_fixture.h
    DEPENDS telquist_ui GUI)
telquist_add_test(ui_drag_drop SOURCES tst_drag_drop.cpp DEPENDS telquist_ui GUI)
telquist_add_test(ui_type_ahead SOURCES tst_type_ahead.cpp call_table_fixture.h
    DEPENDS telquist_ui GUI)
