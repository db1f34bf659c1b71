list(APPEND identification_sources
    ${CMAKE_CURRENT_LIST_DIR}/caller_api.cpp ${CMAKE_CURRENT_LIST_DIR}/caller_api.h
    ${CMAKE_CURRENT_LIST_DIR}/call_resolver.cpp ${CMAKE_CURRENT_LIST_DIR}/call_resolver.h)
