# The .cpp files of the current folder and of the given sub-folders.
function(qn_sources out)
    set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(dir IN LISTS ARGN)
        list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    endforeach()
    file(GLOB found CONFIGURE_DEPENDS ${patterns})
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# One static library per source folder, its sources being the .cpp files of the folder and of the
# sub-folders named in SUBDIRS (a folder whose files are grouped in rooms by concern).
function(qn_library name)
    cmake_parse_arguments(A "" "" "DEPS;SUBDIRS" ${ARGN})
    qn_sources(sources ${A_SUBDIRS})
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# One GoogleTest executable per tested folder, labelled with the folder's name. Test cases are
# listed when ctest runs, so that suites needing a display are enumerated under Xvfb too.
# SERIAL keeps the suite's cases from running beside any other test (windows on one shared
# display would cover each other in screenshots). Listing the cases of a sanitizer build on a
# busy machine can take far longer than CMake's 5 s default for it.
function(qn_test_suite folder)
    cmake_parse_arguments(A "SERIAL" "" "DEPS;SUBDIRS" ${ARGN})
    set(extra_properties)
    if(A_SERIAL)
        set(extra_properties RUN_SERIAL TRUE)
    endif()
    qn_sources(sources ${A_SUBDIRS})
    set(target ${folder}_tests)
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE QN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 300
        PROPERTIES LABELS ${folder} ${extra_properties}
        TEST_PREFIX "${folder}.")
endfunction()

# A libFuzzer target (QN_FUZZ=ON, clang): the folder's .cpp files and the program sources it
# reads with, given relative to the project folder, instrumented for libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
function(qn_fuzz_target name)
    cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(TRANSFORM A_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
    add_executable(${name} ${sources} ${A_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${A_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()
