# Time-outs of the test programs whose tests run long (tavlo_add_gtest);
# written by scripts/test-timeouts.py from measured runs: three times the
# longest test of the program on a two-core machine. Others get 300 s.
set(TAVLO_TIMEOUT_drivers_install_test 600)
set(TAVLO_TIMEOUT_duplicate_scanner_test 600)
set(TAVLO_TIMEOUT_e2e_driver_road_test 600)
set(TAVLO_TIMEOUT_e2e_main_road_test 600)
set(TAVLO_TIMEOUT_e2e_process_road_test 600)
set(TAVLO_TIMEOUT_e2e_scheduled_run_test 600)
set(TAVLO_TIMEOUT_e2e_screen_road_test 600)
set(TAVLO_TIMEOUT_e2e_systools_test 600)
set(TAVLO_TIMEOUT_e2e_tray_test 600)
set(TAVLO_TIMEOUT_e2e_whole_suite_test 1440)
set(TAVLO_TIMEOUT_maintenance_defrag_test 1380)
set(TAVLO_TIMEOUT_registry_module_wine_test 1320)
