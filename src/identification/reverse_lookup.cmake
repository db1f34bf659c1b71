list(APPEND identification_sources ${CMAKE_CURRENT_LIST_DIR} /
     reverse_lookup.cpp ${CMAKE_CURRENT_LIST_DIR} / reverse_lookup.h)
