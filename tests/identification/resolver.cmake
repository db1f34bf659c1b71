telquist_add_test(identification_resolver SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_resolver.cpp
    DEPENDS telquist_identification)
