# Checks the includes of one library against its layer; the build of every library runs it
# first (see _vornak_add_layering_check in VornakLibrary.cmake).
#
#   cmake -DRULES=<rules file> [-DSTAMP=<file touched on success>] -P CheckLayering.cmake
#
# The rules file sets: library, allowed (the library and every library it reaches through
# DEPS), gui_free, gui_free_qt_modules, source_root (the src/ folder), qt_root (the folder of
# the Qt module headers, or empty) and files (the library's sources and headers).
#
# A header belongs to the library of its folder: src/ui/<folder>/... to <folder>_ui, anything
# else under src/<folder>/ to <folder>. An include is refused when its header belongs to a
# library outside `allowed`, when it reaches out of src/ by a relative path, or, in a GUI-free
# library, when it is a header of a Qt module outside gui_free_qt_modules. Every refused include
# is reported as "<file>:<line>: error: ..." and the check fails.
cmake_minimum_required(VERSION 3.25)

if(NOT RULES)
    message(FATAL_ERROR "Usage: cmake -DRULES=<rules file> [-DSTAMP=<file>] -P CheckLayering.cmake")
endif()
include(${RULES})
get_filename_component(project_root ${source_root} DIRECTORY)

# Sets <out> to the path of <file> relative to the project's root, for messages.
function(shown_path file out)
    file(RELATIVE_PATH rel ${project_root} ${file})
    set(${out} ${rel} PARENT_SCOPE)
endfunction()

# Sets <out> to the file that `#include <delimiter><name>` in <file> reaches in the source
# tree, or to "" (a system, Qt or generated header). Quoted includes look beside the including
# file first, as the compiler does.
function(resolve_include file delimiter name out)
    set(${out} "" PARENT_SCOPE)
    if(delimiter STREQUAL "\"")
        get_filename_component(dir ${file} DIRECTORY)
        get_filename_component(beside ${dir}/${name} ABSOLUTE)
        if(EXISTS ${beside} AND NOT IS_DIRECTORY ${beside})
            set(${out} ${beside} PARENT_SCOPE)
            return()
        endif()
    endif()
    get_filename_component(in_tree ${source_root}/${name} ABSOLUTE)
    if(EXISTS ${in_tree} AND NOT IS_DIRECTORY ${in_tree})
        set(${out} ${in_tree} PARENT_SCOPE)
    endif()
endfunction()

# Sets <out> to the library that owns <header> (a file under source_root), or "" when the
# header lies outside every library's folder.
function(owner_of header out)
    file(RELATIVE_PATH rel ${source_root} ${header})
    set(${out} "" PARENT_SCOPE)
    if(rel MATCHES "^\\.\\./" OR NOT rel MATCHES "/")
        return()
    endif()
    if(rel MATCHES "^ui/([^/]+)/.")
        set(${out} ${CMAKE_MATCH_1}_ui PARENT_SCOPE)
    elseif(rel MATCHES "^([^/]+)/")
        set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
    endif()
endfunction()

# Sets <out> to the Qt module (QtGui, QtWidgets, ...) that the system header <name> belongs
# to, or "" when it is not a Qt header.
function(qt_module_of name out)
    set(${out} "" PARENT_SCOPE)
    if(name MATCHES "^(Qt[A-Za-z0-9]+)(/|$)")
        set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
    elseif(qt_root AND name MATCHES "^[Qq][A-Za-z0-9_]*(\\.h)?$")
        file(GLOB hits ${qt_root}/Qt*/${name})
        if(hits)
            list(GET hits 0 hit)
            get_filename_component(module_dir ${hit} DIRECTORY)
            get_filename_component(module ${module_dir} NAME)
            set(${out} ${module} PARENT_SCOPE)
        endif()
    endif()
endfunction()

# Sets <out> to the 1-based number of the first line of <file> that contains <text>.
function(line_of file text out)
    file(READ ${file} content)
    string(FIND "${content}" "${text}" position)
    string(SUBSTRING "${content}" 0 ${position} before)
    string(REGEX REPLACE "[^\n]" "" newlines "${before}")
    string(LENGTH "${newlines}" count)
    math(EXPR line "${count} + 1")
    set(${out} ${line} PARENT_SCOPE)
endfunction()

# Sets <out> to the reason why `#include <delimiter><name>` in <file> breaks the layers, or ""
# when it does not.
function(refusal file delimiter name out)
    set(${out} "" PARENT_SCOPE)
    if(delimiter STREQUAL "<")
        set(shown "<${name}>")
    else()
        set(shown "\"${name}\"")
    endif()
    resolve_include(${file} "${delimiter}" "${name}" header)
    if(header)
        owner_of(${header} owner)
        if(NOT owner)
            set(${out} "${shown} lies outside the libraries' folders in src/" PARENT_SCOPE)
        elseif(NOT owner IN_LIST allowed)
            string(CONCAT reason "${shown} is a header of ${owner}, which ${library} does not "
                                 "reach through its DEPS")
            set(${out} "${reason}" PARENT_SCOPE)
        endif()
        return()
    endif()
    if(gui_free)
        qt_module_of("${name}" module)
        if(module AND NOT module IN_LIST gui_free_qt_modules)
            set(${out} "${shown} is a ${module} header, and ${library} is GUI-free" PARENT_SCOPE)
        endif()
    endif()
endfunction()

set(failures 0)
foreach(file IN LISTS files)
    file(STRINGS ${file} include_lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(include_line IN LISTS include_lines)
        if(NOT include_line MATCHES "#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
            continue()
        endif()
        refusal(${file} "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" reason)
        if(reason)
            shown_path(${file} shown)
            line_of(${file} "${include_line}" line)
            message("${shown}:${line}: error: ${reason}")
            math(EXPR failures "${failures} + 1")
        endif()
    endforeach()
endforeach()

if(failures GREATER 0)
    list(JOIN allowed ", " allowed_text)
    message("${library} may include only the headers of ${allowed_text}: its own and those of "
            "the libraries it reaches through DEPS, all of them on lower layers "
            "(cmake/VornakLayers.cmake).")
    if(gui_free)
        list(JOIN gui_free_qt_modules ", " modules_text)
        message("${library} is GUI-free: of Qt it may use only ${modules_text}; windows go into "
                "a window library (src/ui/<folder>/).")
    endif()
    message(FATAL_ERROR "Layering of ${library}: ${failures} include(s) refused.")
endif()
if(STAMP)
    file(TOUCH ${STAMP})
endif()
