telquist_add_test(identification_adress_tables
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_adress_tables.cpp DEPENDS telquist_identification)
