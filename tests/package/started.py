"""Starts the unpacked program and waits for its Work page."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from driver import Program  # noqa: E402

app = Program([os.environ["ORVESSA_INSTALLED_APP"]], env={
    "LOCALAPPDATA": tempfile.mkdtemp(prefix="orvessa-installed-"), "ORVESSA_WORK_URL": "http://127.0.0.1:9",
    "ASAN_OPTIONS": "detect_leaks=0"})
try:
    app.wait_for("return document.readyState === 'complete' && document.querySelector('h1.brand') && "
                 "document.body.innerText.includes('Local host offline')", timeout=120)
    print("the installed program shows the Work page")
finally:
    app.stop()
