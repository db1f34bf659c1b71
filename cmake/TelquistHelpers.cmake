# Shared compile settings and the two helpers every folder uses.
#
# telquist_add_library(NAME LAYER core|ui [PUBLIC ...] [PRIVATE ...] SOURCES ...)
#   A static library target telquist_<NAME> for the folder src/<NAME>. PUBLIC dependencies are
#   the ones its headers include; everything else is PRIVATE. A core target must not link Qt
#   Widgets, Qt Gui or any ui target; configure stops with an error when it does.
# telquist_add_test(NAME SOURCES ... [DEPENDS ...] [GUI] [ENVIRONMENT ...])
#   A Qt Test executable registered with CTest. Tests see the include roots of every folder.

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

set(_telquist_ui_only Qt6::Widgets Qt6::Gui Qt::Widgets Qt::Gui Qt6::Svg Qt6::Multimedia)

# Every folder of src/ gets an include root of its own: build/include/<folder> holds a single link
# <folder> -> src/<folder>. A target sees the roots of itself and of the targets it links
# (PUBLIC ones pass on), so "#include "ui/…"" in a core folder finds no such file and the build
# stops there.
function(telquist_include_root target folder scope)
    set(_root ${PROJECT_BINARY_DIR}/include/${folder})
    file(MAKE_DIRECTORY ${_root})
    if(NOT EXISTS ${_root}/${folder})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${_root}/${folder} SYMBOLIC)
    endif()
    target_include_directories(${target} ${scope} ${_root})
endfunction()

# Tests, benchmarks and fuzzers stand outside the layers: they see every folder.
function(telquist_see_all_folders target)
    foreach(_folder IN LISTS TELQUIST_FOLDERS)
        telquist_include_root(${target} ${_folder} PRIVATE)
    endforeach()
endfunction()

function(telquist_add_library name)
    cmake_parse_arguments(ARG "" "LAYER" "PUBLIC;PRIVATE;SOURCES" ${ARGN})
    if(NOT ARG_LAYER MATCHES "^(core|ui)$")
        message(FATAL_ERROR "telquist_add_library(${name}): LAYER must be core or ui")
    endif()
    if(ARG_LAYER STREQUAL "core")
        foreach(dep IN LISTS ARG_PUBLIC ARG_PRIVATE)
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
    telquist_include_root(telquist_${name} ${name} PUBLIC)
    target_link_libraries(telquist_${name} PUBLIC telquist_options ${ARG_PUBLIC}
                                           PRIVATE ${ARG_PRIVATE})
endfunction()

function(telquist_add_test name)
    cmake_parse_arguments(ARG "GUI" "" "SOURCES;DEPENDS;ENVIRONMENT" ${ARGN})
    add_executable(tst_${name} ${ARG_SOURCES})
    target_link_libraries(tst_${name} PRIVATE telquist_options Qt6::Test ${ARG_DEPENDS})
    target_include_directories(tst_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    telquist_see_all_folders(tst_${name})
    add_test(NAME ${name} COMMAND tst_${name})
    # Tests talk to servers on 127.0.0.1 only; a proxy from the environment must never see them.
    set(_env "NO_PROXY=127.0.0.1,localhost" "no_proxy=127.0.0.1,localhost"
        "TELQUIST_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${ARG_ENVIRONMENT})
    if(ARG_GUI)
        list(APPEND _env "QT_QPA_PLATFORM=offscreen")
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_env}" TIMEOUT 300)
endfunction()

# telquist_add_simulator_selftest(NAME FOLDER)
#   The unittest files test_*.py of a simulator in FOLDER, registered with CTest as NAME.
function(telquist_add_simulator_selftest name folder)
    find_package(Python3 COMPONENTS Interpreter)
    if(NOT Python3_Interpreter_FOUND)
        return()
    endif()
    add_test(NAME ${name}
        COMMAND ${Python3_EXECUTABLE} -m unittest discover -s ${folder} -p test_*.py)
    set_tests_properties(${name} PROPERTIES TIMEOUT 300
        ENVIRONMENT "NO_PROXY=127.0.0.1,localhost;no_proxy=127.0.0.1,localhost;PYTHONDONTWRITEBYTECODE=1")
endfunction()
