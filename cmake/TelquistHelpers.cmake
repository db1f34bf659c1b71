# Shared compile settings and the two helpers every folder uses.
#
# telquist_add_library(NAME LAYER core|ui [DEPENDS ...] SOURCES ...)
#   A static library target telquist_<NAME>. A core target must not link Qt Widgets, Qt Gui or
#   any ui target; configure stops with an error when it does.
# telquist_add_test(NAME SOURCES ... [DEPENDS ...] [GUI] [ENVIRONMENT ...])
#   A Qt Test executable registered with CTest.

add_library(telquist_options INTERFACE)
target_compile_features(telquist_options INTERFACE cxx_std_20)
target_compile_options(telquist_options INTERFACE
    -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual -Wold-style-cast)
target_compile_definitions(telquist_options INTERFACE
    QT_NO_CAST_FROM_ASCII QT_USE_QSTRINGBUILDER QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_KEYWORDS)
if(TELQUIST_WERROR)
    target_compile_options(telquist_options INTERFACE -Werror)
endif()
if(TELQUIST_SANITIZE)
    target_compile_options(telquist_options INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(telquist_options INTERFACE -fsanitize=address,undefined)
    target_compile_definitions(telquist_options INTERFACE QT_FORCE_ASSERTS)
endif()

set(_telquist_ui_only Qt6::Widgets Qt6::Gui Qt::Widgets Qt::Gui)

function(telquist_add_library name)
    cmake_parse_arguments(ARG "" "LAYER" "DEPENDS;SOURCES" ${ARGN})
    if(NOT ARG_LAYER MATCHES "^(core|ui)$")
        message(FATAL_ERROR "telquist_add_library(${name}): LAYER must be core or ui")
    endif()
    if(ARG_LAYER STREQUAL "core")
        foreach(dep IN LISTS ARG_DEPENDS)
            if(dep IN_LIST _telquist_ui_only OR dep MATCHES "^telquist_ui")
                message(FATAL_ERROR
                    "telquist_add_library(${name}): core target may not depend on ${dep}")
            endif()
            if(TARGET ${dep})
                get_target_property(_layer ${dep} TELQUIST_LAYER)
                if(_layer STREQUAL "ui")
                    message(FATAL_ERROR
                        "telquist_add_library(${name}): core target may not depend on ui target ${dep}")
                endif()
            endif()
        endforeach()
    endif()
    add_library(telquist_${name} STATIC ${ARG_SOURCES})
    set_target_properties(telquist_${name} PROPERTIES TELQUIST_LAYER ${ARG_LAYER})
    target_include_directories(telquist_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(telquist_${name} PUBLIC telquist_options ${ARG_DEPENDS})
endfunction()

function(telquist_add_test name)
    cmake_parse_arguments(ARG "GUI" "" "SOURCES;DEPENDS;ENVIRONMENT" ${ARGN})
    add_executable(tst_${name} ${ARG_SOURCES})
    target_link_libraries(tst_${name} PRIVATE telquist_options Qt6::Test ${ARG_DEPENDS})
    target_include_directories(tst_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    add_test(NAME ${name} COMMAND tst_${name})
    # Tests talk to servers on 127.0.0.1 only; a proxy from the environment must never see them.
    set(_env "NO_PROXY=127.0.0.1,localhost" "no_proxy=127.0.0.1,localhost"
        "TELQUIST_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${ARG_ENVIRONMENT})
    if(ARG_GUI)
        list(APPEND _env "QT_QPA_PLATFORM=offscreen")
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_env}" TIMEOUT 300)
endfunction()
