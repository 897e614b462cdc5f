# Time-outs of the test programs whose tests run long (tavlo_add_gtest);
# written by scripts/test-timeouts.py from measured runs: three times the
# longest test of the program on a two-core machine. Others get 300 s.
set(TAVLO_TIMEOUT_e2e_whole_suite_test 720)
set(TAVLO_TIMEOUT_maintenance_defrag_test 720)
set(TAVLO_TIMEOUT_registry_module_wine_test 660)
