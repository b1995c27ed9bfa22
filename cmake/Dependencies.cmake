# Every outside dependency is found here, once.

find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui)
find_package(OpenGL REQUIRED COMPONENTS OpenGL EGL)
if(NOT TARGET OpenGL::GLU)
  message(FATAL_ERROR "GLU not found (Debian: libglu1-mesa-dev)")
endif()
find_package(CGAL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

# Debian ships no CMake or pkg-config file for the two OpenCV modules alone.
find_path(OPENCV_INCLUDE_DIR opencv2/imgproc.hpp PATH_SUFFIXES opencv4 REQUIRED)
find_library(OPENCV_CORE_LIBRARY opencv_core REQUIRED)
find_library(OPENCV_IMGPROC_LIBRARY opencv_imgproc REQUIRED)
add_library(OpenCVModules INTERFACE)
target_include_directories(OpenCVModules SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
target_link_libraries(OpenCVModules INTERFACE ${OPENCV_IMGPROC_LIBRARY} ${OPENCV_CORE_LIBRARY})

# The tool's allocator (Debian: libjemalloc-dev). Sanitizer builds keep the
# sanitizers' own allocator: configure them with -DQUORVANE_JEMALLOC=OFF.
option(QUORVANE_JEMALLOC "Link the tool with jemalloc" ON)
if(QUORVANE_JEMALLOC)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
endif()

# Warnings for the project's own targets.
function(quorvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()

if(BUILD_TESTING)
  find_package(GTest)
endif()
