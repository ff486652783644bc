# Runs cmake/CheckLayering.cmake on a small source tree, one case per include: the refused ones
# must fail the check with the file, the line and the reason; the accepted ones must pass it.
#
#   cmake -DCHECKER=<CheckLayering.cmake> -DWORK_DIR=<scratch folder> -P CheckerCases.cmake
cmake_minimum_required(VERSION 3.25)

set(tree ${WORK_DIR}/checker-cases)
file(REMOVE_RECURSE ${tree})
set(src ${tree}/src)
set(qt ${tree}/qt)
foreach(header platform/Clock.h net/Wire.h crawl/Website.h ui/crawl/CrawlWindow.h
               viewer/Viewer.h widgets/Desktop.h Loose.h)
    file(WRITE ${src}/${header} "#pragma once\n")
endforeach()
# Stand-ins for the installed Qt headers: the check only asks which module folder holds one.
foreach(header QtCore/QObject QtGui/QImage QtGui/qimage.h QtWidgets/QWidget)
    file(WRITE ${qt}/${header} "")
endforeach()

# The libraries of the cases, with what each reaches through its DEPS.
set(allowed_platform platform)
set(allowed_net net platform)
set(allowed_crawl crawl net platform)
set(allowed_crawl_ui crawl_ui widgets crawl net platform)
set(gui_free_platform TRUE)
set(gui_free_net TRUE)
set(gui_free_crawl TRUE)
set(gui_free_crawl_ui FALSE)

set(failures 0)

# Writes <text> as src/<folder>/<case>.cpp of <library> and runs the check on it; sets
# result_code and result_output in the caller.
function(run_case case library folder text)
    set(file ${src}/${folder}/${case}.cpp)
    file(WRITE ${file} "${text}")
    set(rules ${tree}/${case}.rules.cmake)
    file(WRITE ${rules}
         "set(library ${library})\n"
         "set(allowed \"${allowed_${library}}\")\n"
         "set(gui_free ${gui_free_${library}})\n"
         "set(gui_free_qt_modules \"QtCore;QtNetwork\")\n"
         "set(source_root \"${src}\")\n"
         "set(qt_root \"${qt}\")\n"
         "set(files \"${file}\")\n")
    file(REMOVE ${tree}/${case}.stamp)
    execute_process(COMMAND ${CMAKE_COMMAND} -DRULES=${rules} -DSTAMP=${tree}/${case}.stamp
                            -P ${CHECKER}
                    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(result_code ${code} PARENT_SCOPE)
    set(result_output "${out}" PARENT_SCOPE)
endfunction()

function(fail case what output)
    message("FAILED ${case}: ${what}\n--- checker output ---\n${output}----------------------")
    math(EXPR n "${failures} + 1")
    set(failures ${n} PARENT_SCOPE)
endfunction()

# The include on line 3 of <library>'s file must be refused with <message>, and the summary
# must name the library and what it may use.
function(expect_refused case library folder include message)
    run_case(${case} ${library} ${folder}
             "// A comment; with a semicolon [and brackets\n\n${include}\n#include <vector>\n")
    set(where "src/${folder}/${case}.cpp:3: error: ${message}")
    list(JOIN allowed_${library} ", " allowed_text)
    set(summary "${library} may include only the headers of ${allowed_text}")
    if(result_code EQUAL 0)
        fail(${case} "the check passed" "${result_output}")
    elseif(EXISTS ${tree}/${case}.stamp)
        fail(${case} "the failed check touched its stamp" "${result_output}")
    else()
        string(FIND "${result_output}" "${where}" at_where)
        string(FIND "${result_output}" "${summary}" at_summary)
        if(at_where EQUAL -1 OR at_summary EQUAL -1)
            fail(${case} "expected \"${where}\" and \"${summary}\"" "${result_output}")
        endif()
    endif()
    set(failures ${failures} PARENT_SCOPE)
endfunction()

function(expect_accepted case library folder text)
    run_case(${case} ${library} ${folder} "${text}")
    if(NOT result_code EQUAL 0)
        fail(${case} "the check failed" "${result_output}")
    elseif(NOT EXISTS ${tree}/${case}.stamp)
        fail(${case} "the passed check left no stamp" "${result_output}")
    endif()
    set(failures ${failures} PARENT_SCOPE)
endfunction()

expect_refused(UpwardInclude platform platform [[#include "net/Wire.h"]]
    [["net/Wire.h" is a header of net, which platform does not reach through its DEPS]])
expect_refused(UpwardAngleInclude net net [[#include <crawl/Website.h>]]
    [[<crawl/Website.h> is a header of crawl]])
expect_refused(UpwardRelativePath net net [[#  include "../crawl/Website.h"]]
    [["../crawl/Website.h" is a header of crawl]])
expect_refused(CoreIncludesItsWindows crawl crawl [[#include "ui/crawl/CrawlWindow.h"]]
    [["ui/crawl/CrawlWindow.h" is a header of crawl_ui]])
expect_refused(WindowIncludesAnotherWindow crawl_ui ui/crawl [[#include "viewer/Viewer.h"]]
    [["viewer/Viewer.h" is a header of viewer]])
expect_refused(OutsideEveryLibrary net net [[#include "../Loose.h"]]
    [["../Loose.h" lies outside the libraries' folders]])
expect_refused(GuiFreeIncludesQtGuiClass net net [[#include <QImage>]]
    [[<QImage> is a QtGui header, and net is GUI-free]])
expect_refused(GuiFreeIncludesQtGuiFile net net [[#include <qimage.h>]]
    [[<qimage.h> is a QtGui header, and net is GUI-free]])
expect_refused(GuiFreeIncludesQtWidgetsModule crawl crawl [[#include <QtWidgets/QWidget>]]
    [[<QtWidgets/QWidget> is a QtWidgets header, and crawl is GUI-free]])

expect_accepted(OwnLowerSystemAndQtCore net net [[
#include "Wire.h"
#include "net/Wire.h"
#include <platform/Clock.h>
#include <vector>
#include <QObject>
#include <QtCore/QObject>
#include "generated_by_moc.h"
// #include "crawl/Website.h"
]])
expect_accepted(WindowUsesGuiFreeAndWidgets crawl_ui ui/crawl [[
#include "CrawlWindow.h"
#include "crawl/Website.h"
#include "widgets/Desktop.h"
#include <QImage>
#include <QWidget>
]])

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} layering case(s) failed")
endif()
message("All layering cases behave.")
