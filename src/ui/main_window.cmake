# The main window with its number field, dial confirmation, tray presence, call alert and sounds.
qt6_add_resources(_telquist_sound_resources ${PROJECT_SOURCE_DIR}/src/resources/sounds/sounds.qrc)
list(APPEND ui_sources
    ${CMAKE_CURRENT_LIST_DIR}/main_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/main_window.h
    ${CMAKE_CURRENT_LIST_DIR}/call_alert.cpp
    ${CMAKE_CURRENT_LIST_DIR}/call_alert.h
    ${CMAKE_CURRENT_LIST_DIR}/dial_progress.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dial_progress.h
    ${CMAKE_CURRENT_LIST_DIR}/tray_icon.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tray_icon.h
    ${CMAKE_CURRENT_LIST_DIR}/sounds.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sounds.h
    ${_telquist_sound_resources})
list(APPEND ui_depends Qt6::Multimedia)
