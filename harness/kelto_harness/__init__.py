"""The test harness: kelto-service started and spoken to as the agent does (service, pg_cluster, cluster_support),
the end-to-end update run under Wine (update_run), and the life of the peers ctest starts as fixtures
(fixture_peer)."""
