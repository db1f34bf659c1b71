# The address tables: look-ups in the office-suite and router phone-book tables, the import of
# the router's phone books and the resolver's hooks for both.
list(APPEND identification_sources
    ${CMAKE_CURRENT_LIST_DIR}/adress_found.cpp ${CMAKE_CURRENT_LIST_DIR}/adress_found.h
    ${CMAKE_CURRENT_LIST_DIR}/box_adress_import.cpp ${CMAKE_CURRENT_LIST_DIR}/box_adress_import.h
    ${CMAKE_CURRENT_LIST_DIR}/adress_books.cpp ${CMAKE_CURRENT_LIST_DIR}/adress_books.h)
