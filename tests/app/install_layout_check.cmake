# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a fresh folder and checks that the program, its helper library, its
# browser module and its skin land together, with the launcher, the desktop entry, the AppStream
# metadata, the icons, the manual pages, the copyright and the changelog.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_layout_check.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
    RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

file(GLOB_RECURSE programs LIST_DIRECTORIES false ${PREFIX}/*/quillon/quillon)
list(LENGTH programs count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one installed program, found: ${programs}")
endif()
get_filename_component(app_dir ${programs} DIRECTORY)
foreach(file libhelper.so libquillon-browser.so res/head1.png res/ViewMode2.png res/home.html res/site-not-set.html)
    if(NOT EXISTS ${app_dir}/${file})
        message(FATAL_ERROR "missing beside the program: ${file}")
    endif()
endforeach()
foreach(file bin/quillon bin/quillon-search share/applications/org.quillon.Quillon.desktop
             share/metainfo/org.quillon.Quillon.metainfo.xml
             share/icons/hicolor/64x64/apps/quillon.png share/icons/hicolor/128x128/apps/quillon.png
             share/icons/hicolor/256x256/apps/quillon.png
             share/man/man1/quillon.1.gz share/man/man1/quillon-search.1.gz
             share/doc/quillon/copyright share/doc/quillon/changelog.gz)
    if(NOT EXISTS ${PREFIX}/${file})
        message(FATAL_ERROR "missing: ${file}")
    endif()
endforeach()
# The launcher is a link that reaches the program itself, so the program finds res/ beside it.
file(REAL_PATH ${PREFIX}/bin/quillon launcher_target)
file(REAL_PATH ${programs} program_path)
if(NOT launcher_target STREQUAL program_path)
    message(FATAL_ERROR "bin/quillon leads to ${launcher_target}, not ${program_path}")
endif()
file(REMOVE_RECURSE ${PREFIX})
