telquist_add_test(identification_reverse_lookup
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_reverse_lookup.cpp ${PROJECT_SOURCE_DIR}/tests/page_server.h
    DEPENDS telquist_identification Qt6::Network)
