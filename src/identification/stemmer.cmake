# The German stemmer used by the phone-book search and the list filters (libstemmer's "german"
# behind our own german2 prelude).
find_library(TELQUIST_LIBSTEMMER stemmer REQUIRED)
find_path(TELQUIST_LIBSTEMMER_INCLUDE libstemmer.h REQUIRED)
list(APPEND identification_sources
    ${CMAKE_CURRENT_LIST_DIR}/stemmer.cpp ${CMAKE_CURRENT_LIST_DIR}/stemmer.h)
list(APPEND identification_depends ${TELQUIST_LIBSTEMMER})
