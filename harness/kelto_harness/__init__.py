"""The test harness: kelto-service started and spoken to as the agent does (service, pg_cluster, cluster_support),
the end-to-end update run under Wine (update_run), and the life of the peers ctest starts as fixtures
(fixture_peer)."""
import os

# The source tree the harness is part of: samples and test fixtures are read from it.
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
