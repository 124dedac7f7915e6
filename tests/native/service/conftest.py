"""Each service test carries the back-end its services store in (KELTO_TEST_BACKEND, SQLite unless set) as a keyword,
so that -k sqlite or -k postgresql names the runs of one back-end."""
from kelto_harness.service import BACKEND


def pytest_collection_modifyitems(items):
    for item in items:
        item.extra_keyword_matches.add(BACKEND)
