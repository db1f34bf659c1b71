# Call keys, call files, the merge of the call log and the deletion of calls. German local time,
# so that the summer and winter forms of the logged times are known.
telquist_add_test(identification_call_key SOURCES tst_call_key.cpp
    DEPENDS telquist_identification ENVIRONMENT "TZ=Europe/Berlin")
telquist_add_test(identification_call_log SOURCES tst_call_log.cpp
    DEPENDS telquist_identification ENVIRONMENT "TZ=Europe/Berlin")
