# The layers of the libraries, lowest first. Every library in src/ is named here; a library
# names in DEPS only libraries of lower layers, never one of its own layer (the windows on one
# layer reach each other through widgets::Desktop), and it includes only the headers of itself
# and of what it links, directly or through its DEPS (the build checks every include, see
# CheckLayering.cmake).
#
# A layer with several libraries lists them separated by "|".
set(VORNAK_LAYERS
    # GUI-free: Qt Core at most, never Qt Gui or Widgets.
    platform
    net
    browser
    analysis
    collection
    crawl
    shell
    bookmarks
    cli
    # Windows.
    widgets
    htmlview
    "crawl_ui|viewer|bookmarks_ui|browser_ui"
    shell_ui)

# The libraries that hold no windows.
set(VORNAK_GUI_FREE_LIBRARIES platform net browser analysis collection crawl shell bookmarks cli)

# The libraries of one program (the headless command): only their program and its tests link
# them, so the windows never depend on the command's terminal front end.
set(VORNAK_PROGRAM_LIBRARIES cli)

# The Qt modules a GUI-free library may include or link: none of them needs a display.
set(VORNAK_GUI_FREE_QT_MODULES QtCore QtConcurrent QtNetwork QtXml QtSql QtDBus)

# Sets <out> to the position of <library>'s layer in VORNAK_LAYERS, or -1 when it is not there.
function(vornak_layer_of library out)
    set(index 0)
    foreach(layer IN LISTS VORNAK_LAYERS)
        string(REPLACE "|" ";" members "${layer}")
        if(library IN_LIST members)
            set(${out} ${index} PARENT_SCOPE)
            return()
        endif()
        math(EXPR index "${index} + 1")
    endforeach()
    set(${out} -1 PARENT_SCOPE)
endfunction()
