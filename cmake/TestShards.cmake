# Shards of the test programs whose tests take long together, for
# TAVLO_TESTS_BY_PROGRAM; written by scripts/test-timeouts.py from measured
# runs. Others run as one shard.
set(TAVLO_SHARDS_app_mainframe_test 2)
set(TAVLO_SHARDS_app_scanpage_test 2)
set(TAVLO_SHARDS_app_settings_test 2)
set(TAVLO_SHARDS_e2e_main_road_test 3)
set(TAVLO_SHARDS_maintenance_defrag_test 5)
set(TAVLO_SHARDS_registry_module_wine_test 3)
set(TAVLO_SHARDS_utility_test 2)
