# The call log: call files, the call table, call keys, the merge and the deletion of calls.
list(APPEND identification_sources
    ${CMAKE_CURRENT_LIST_DIR}/call_log.cpp
    ${CMAKE_CURRENT_LIST_DIR}/call_log.h)
