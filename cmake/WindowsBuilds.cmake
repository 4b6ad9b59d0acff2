# The Windows helper and stand-in DLL, x64 and x86, when the MinGW-w64 cross compilers are
# installed (scripts/setup.sh installs them); without them the build says so once and goes on.
# Each is a build of windows/CMakeLists.txt of its own, run at every build (it is quick when
# nothing changed) so that a change to the shared sources reaches the .exe and .dll files.
include(ExternalProject)
set(DOORLOCK_WINDOWS_ARCHES "")
set(windows_arches x64 x86)
set(windows_compilers x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix)
if(DOORLOCK_FUZZ)  # the fuzz build has no use for them
  set(windows_arches "")
  set(windows_compilers "")
endif()
foreach(arch compiler IN ZIP_LISTS windows_arches windows_compilers)
  find_program(DOORLOCK_MINGW_${arch} ${compiler})
  if(NOT DOORLOCK_MINGW_${arch})
    continue()
  endif()
  list(APPEND DOORLOCK_WINDOWS_ARCHES ${arch})
  ExternalProject_Add(doorlock_windows_${arch}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/windows
    BINARY_DIR ${CMAKE_BINARY_DIR}/windows-${arch}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/MinGW-${arch}.cmake
               -DCMAKE_BUILD_TYPE=Release
               -DDOORLOCK_WERROR=${DOORLOCK_WERROR}
               -DDOORLOCK_VERSION=${PROJECT_VERSION}
               -DOUTPUT_DIR=${DOORLOCK_PROGRAM_DIR}/windows/${arch}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${DOORLOCK_PROGRAM_DIR}/windows/${arch}/t307v9-helper.exe
                     ${DOORLOCK_PROGRAM_DIR}/windows/${arch}/libInterfaceT307V9.dll)
endforeach()
if(NOT DOORLOCK_FUZZ AND NOT DOORLOCK_WINDOWS_ARCHES STREQUAL "x64;x86")
  message(STATUS "MinGW-w64 cross compilers (g++-mingw-w64-x86-64-posix, "
                 "g++-mingw-w64-i686-posix) not all found: skipping the Windows encoder helper "
                 "and stand-in DLL of the missing ones (built: ${DOORLOCK_WINDOWS_ARCHES})")
endif()
