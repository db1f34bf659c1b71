# Number rules and the redial list. The built-in area-code list is generated at build time from
# libphonenumber's offline geocoder by tools/areacodes and compiled in as a byte array.
if(NOT TARGET telquist_areacodes)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tools/areacodes ${PROJECT_BINARY_DIR}/tools/areacodes)
endif()

set(_telquist_area_code_list ${CMAKE_CURRENT_BINARY_DIR}/prefix_List.txt)
set(_telquist_area_code_source ${CMAKE_CURRENT_BINARY_DIR}/area_code_list_data.cpp)
add_custom_command(
    OUTPUT ${_telquist_area_code_list} ${_telquist_area_code_source}
    COMMAND telquist_areacodes ${_telquist_area_code_list} ${_telquist_area_code_source}
    DEPENDS telquist_areacodes
    COMMENT "Generating the German area-code list from libphonenumber's geocoder"
    VERBATIM)
set_source_files_properties(${_telquist_area_code_source} PROPERTIES SKIP_AUTOMOC ON)

list(APPEND identification_sources
    caller_result.h
    number_rules.cpp number_rules.h
    recall_list.cpp recall_list.h
    ${_telquist_area_code_source})
list(APPEND identification_depends telquist_libphonenumber)
