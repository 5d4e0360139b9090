import pytest


@pytest.fixture
def write_text(tmp_path):
    """Writes `text` to `name` under a fresh temporary directory and returns the path."""

    def write(name, text):
        path = tmp_path / name
        path.write_text(text)
        return path

    return write
