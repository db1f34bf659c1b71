telquist_add_test(identification_number_rules
    SOURCES tst_number_rules.cpp ../settings/settings_fixture.h
    DEPENDS telquist_identification)
telquist_add_test(identification_area_codes
    SOURCES tst_area_codes.cpp ../settings/settings_fixture.h
    DEPENDS telquist_identification)
telquist_add_test(identification_recall_list
    SOURCES tst_recall_list.cpp ../settings/settings_fixture.h
    DEPENDS telquist_identification)
