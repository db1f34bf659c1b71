# The lists of calls and their shared machinery: HTML rows, filter, type-ahead, drag and drop,
# blinking marks.
list(APPEND ui_sources
    ${CMAKE_CURRENT_LIST_DIR}/html_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/html_text.h
    ${CMAKE_CURRENT_LIST_DIR}/list_view_handler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/list_view_handler.h
    ${CMAKE_CURRENT_LIST_DIR}/drag_drop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/drag_drop.h
    ${CMAKE_CURRENT_LIST_DIR}/user_action.cpp
    ${CMAKE_CURRENT_LIST_DIR}/user_action.h
    ${CMAKE_CURRENT_LIST_DIR}/type_ahead.cpp
    ${CMAKE_CURRENT_LIST_DIR}/type_ahead.h
    ${CMAKE_CURRENT_LIST_DIR}/call_views.cpp
    ${CMAKE_CURRENT_LIST_DIR}/call_views.h)
