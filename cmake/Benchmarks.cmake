# Benchmarks: programs that measure and print their figures beside a
# baseline of the same run. They assert nothing and are not tests. They are
# built only in a build configured with -DXB_BENCHMARKS=ON, and their figures
# mean something only in an optimised one (-DCMAKE_BUILD_TYPE=Release);
# `cmake --build DIR --target benchmarks` builds them all.
#
#   xb_add_benchmark(NAME SOURCES file... [LIBS target...]
#                    [DEFINITIONS definition...] [DEPENDS target...]
#                    [GOOGLE_BENCHMARK])
#
# The naming rule: a benchmark of what W measures sits beside that code, in
# its directory D, as W_bench.cpp (the first of SOURCES), and its program is
# D_W_bench, D being the last component of the directory's path:
# zarvo/xbiPCF_bench.cpp builds zarvo_xbiPCF_bench, and
# cmd/xb_prometheus/scrape_bench.cpp builds xb_prometheus_scrape_bench.
# Every configuration checks the names, with or without XB_BENCHMARKS.
#
# Each benchmark gets the project's warnings (xb_warnings). LIBS are linked
# privately, DEFINITIONS are its compile definitions, DEPENDS are built
# before it (a program it runs), and GOOGLE_BENCHMARK links Google
# Benchmark for a program written with it.
if(XB_BENCHMARKS)
  find_package(benchmark REQUIRED)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
    message(WARNING "XB_BENCHMARKS in a '${CMAKE_BUILD_TYPE}' build: the benchmarks measure "
                    "an optimised build, configure one with -DCMAKE_BUILD_TYPE=Release")
  endif()
  add_custom_target(benchmarks)
endif()

# The name the rule gives to the benchmark whose first source is `source`
# in directory `dir`, or "" when `source` is not a W_bench.cpp of `dir`.
function(xb_benchmark_name out dir source)
  get_filename_component(d "${dir}" NAME)
  if(source MATCHES "^([A-Za-z0-9][A-Za-z0-9_]*)_bench\\.cpp$")
    set(${out} "${d}_${CMAKE_MATCH_1}_bench" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

function(xb_add_benchmark name)
  cmake_parse_arguments(BENCH "GOOGLE_BENCHMARK" "" "SOURCES;LIBS;DEFINITIONS;DEPENDS" ${ARGN})
  if(BENCH_UNPARSED_ARGUMENTS OR NOT BENCH_SOURCES)
    message(FATAL_ERROR "xb_add_benchmark(${name}): SOURCES needed; unknown: "
                        "${BENCH_UNPARSED_ARGUMENTS}")
  endif()
  list(GET BENCH_SOURCES 0 first)
  xb_benchmark_name(expected "${CMAKE_CURRENT_SOURCE_DIR}" "${first}")
  if(NOT name STREQUAL expected)
    message(FATAL_ERROR "benchmark ${name} from ${first}: a benchmark of W in directory D is "
                        "D_W_bench, built from W_bench.cpp of D (cmake/Benchmarks.cmake)")
  endif()
  if(NOT XB_BENCHMARKS)
    return()
  endif()
  add_executable(${name} ${BENCH_SOURCES})
  target_link_libraries(${name} PRIVATE ${BENCH_LIBS} xb_warnings)
  if(BENCH_GOOGLE_BENCHMARK)
    target_link_libraries(${name} PRIVATE benchmark::benchmark)
  endif()
  if(BENCH_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${BENCH_DEFINITIONS})
  endif()
  if(BENCH_DEPENDS)
    add_dependencies(${name} ${BENCH_DEPENDS})
  endif()
  add_dependencies(benchmarks ${name})
endfunction()
