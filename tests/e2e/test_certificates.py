"""Certificates that fail the check: the run ends before anything reaches the server."""

import pytest

import harness
from checks import check_failure_line, make_images, upload


@pytest.mark.parametrize("certificate", harness.BAD_CERT_ADDRESSES)
def test_bad_certificate_is_rejected(e2e, tmp_path, certificate):
    e2e.hosts.point(harness.API_HOST, harness.BAD_CERT_ADDRESSES[certificate])
    images = make_images(tmp_path, ["first.png", "second.png"])

    run = upload(images)

    check_failure_line(run)
    assert run.err == ""
    assert e2e.backend.requests == []
    assert e2e.nginx_access_log() == ""
