# The benchmarks' naming rule of cmake/Benchmarks.cmake, case by case:
#   cmake -P cmake/Benchmarks_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Benchmarks.cmake)

# directory | first source | the name the rule gives ("" for none)
set(cases
  "/src/zarvo|xbiPCF_bench.cpp|zarvo_xbiPCF_bench"
  "/src/cmd/xb_prometheus|scrape_bench.cpp|xb_prometheus_scrape_bench"
  "/src/xbm/qmgr|services_bench.cpp|qmgr_services_bench"
  "/src/pkg/metrics|render_x_bench.cpp|metrics_render_x_bench"
  "/src/xbmetric|bench/collect_bench.cpp|"
  "/src/xbmetric|collect.cpp|"
  "/src/xbmetric|_bench.cpp|"
  "/src/xbmetric|collect_bench.h|"
  "/src/xbmetric|collect_bench.cpp.in|"
  "/src/xbmetric|collect-bench.cpp|")
set(failed 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" fields "${c}")
  list(GET fields 0 dir)
  list(GET fields 1 source)
  list(LENGTH fields n)
  set(want "")
  if(n EQUAL 3)
    list(GET fields 2 want)
  endif()
  xb_benchmark_name(got "${dir}" "${source}")
  if(NOT got STREQUAL want)
    message(SEND_ERROR "${source} in ${dir}: got '${got}', want '${want}'")
    math(EXPR failed "${failed} + 1")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "${failed} naming cases failed")
endif()
