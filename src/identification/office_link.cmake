list(APPEND identification_sources ${CMAKE_CURRENT_LIST_DIR} /
     office_link.cpp ${CMAKE_CURRENT_LIST_DIR} / office_link.h ${CMAKE_CURRENT_LIST_DIR} /
     dorvalis_adress_import.cpp ${CMAKE_CURRENT_LIST_DIR} / dorvalis_adress_import.h)
    list(APPEND identification_depends Qt6::Network)
