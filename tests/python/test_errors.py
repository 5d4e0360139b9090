import pytest

import _quarvel as q

Severity = q.Diagnostic.Severity


def raised_by(call, *args, **kwargs):
    with pytest.raises(q.Error) as raised:
        call(*args, **kwargs)
    return raised.value


def test_error_class():
    assert issubclass(q.Error, RuntimeError)
    assert (q.Error.__module__, q.Error.__name__) == ("quarvel", "Error")


def test_attributes_of_a_raised_error(tmp_path):
    missing = tmp_path / "missing.json"
    e = raised_by(q.SemanticScene.read, missing)
    assert isinstance(e, RuntimeError)
    assert e.code == "QV0100" and e.context == str(missing)
    assert e.args == (str(e),)
    d = e.diagnostic
    assert isinstance(d, q.Diagnostic) and d.severity is Severity.Fatal
    assert (d.code, d.message, d.context) == (e.code, str(e), e.context)
    assert e.observed == []
    # Plain attributes: the same objects on every read, and changing them changes nothing else.
    assert e.diagnostic is d
    d.code = "QV9999"
    assert e.code == "QV0100"


def test_observed_lists_every_diagnostic_of_the_load_in_order():
    e = raised_by(q.Config.parse, "unknown_key = 1\n[[rules]]\nmaterial = 'nowhere'\n")
    assert [(d.severity, d.code) for d in e.observed] == [(Severity.Warning, "QV0005"), (Severity.Error, "QV0002")]
    assert all(isinstance(d, q.Diagnostic) for d in e.observed)


HINT = ' -- a str is read as TOML text; pass Path("{}") to read it as a file'


@pytest.mark.parametrize("text", ["cfg.toml", "scripts/cfg.lua"])
def test_read_of_a_file_name_as_text_adds_the_hint(text):
    plain = raised_by(q.Config.parse, text)
    hinted = raised_by(q.Config.read, text)
    assert str(hinted) == str(plain) + HINT.format(text)
    assert (hinted.code, hinted.context) == (plain.code, plain.context)
    assert plain.observed != [] and hinted.observed == []


@pytest.mark.parametrize("text", ["cfg.TOML", "cfg.toml\n", "a = 1\ncfg.toml"])
def test_other_texts_fail_without_the_hint(text):
    assert str(raised_by(q.Config.read, text)) == str(raised_by(q.Config.parse, text))


def test_library_texts_that_are_not_utf8_still_reach_python(tmp_path):
    # A file name of raw bytes ends up in the message and the context.
    missing = bytes(tmp_path) + b"/\xff\xfe.json"
    e = raised_by(q.SemanticScene.read, path=missing)
    assert e.code == "QV0100"
    assert e.context.encode("utf-8", "surrogateescape") == missing


def test_errors_raised_in_other_threads_keep_the_interpreter_usable(tmp_path):
    import threading

    failures = []

    def work():
        for _ in range(20):
            try:
                q.SemanticScene.read(tmp_path / "missing.json")
            except q.Error as e:
                failures.append(e.code)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == ["QV0100"] * 80
