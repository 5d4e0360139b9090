import enum

import pytest

import _quarvel as q

Severity = q.Diagnostic.Severity


def make(code="QV0100", message="not found", context="a.toml", severity=Severity.Error):
    d = q.Diagnostic()
    d.code, d.message, d.context, d.severity = code, message, context, severity
    return d


def test_severity_is_a_plain_enum_nested_in_diagnostic():
    assert issubclass(Severity, enum.Enum) and not issubclass(Severity, int)
    assert Severity.__qualname__ == "Diagnostic.Severity"
    assert [(m.name, m.value) for m in Severity] == [
        ("Debug", 0), ("Info", 1), ("Warning", 2), ("Error", 3), ("Fatal", 4)]
    assert Severity.Error != 3 and Severity(3) is Severity.Error
    assert not hasattr(q.Diagnostic, "Debug")


def test_default_diagnostic_and_repr():
    d = q.Diagnostic()
    assert d.severity is Severity.Info
    assert (d.code, d.message, d.context) == ("", "", "")
    assert repr(d) == "<Diagnostic  >"
    assert repr(make()) == "<Diagnostic QV0100 not found (a.toml)>"
    assert repr(make(context="")) == "<Diagnostic QV0100 not found>"


@pytest.mark.parametrize("value, expected", [(3, Severity.Error), (Severity.Fatal, Severity.Fatal), (0, Severity.Debug)])
def test_severity_accepts_members_and_their_values(value, expected):
    d = q.Diagnostic()
    d.severity = value
    assert d.severity is expected


@pytest.mark.parametrize("value", [5, -1, True, "Error", None, 2.0])
def test_severity_refuses_other_values_and_keeps_the_record(value):
    d = make(severity=Severity.Warning)
    with pytest.raises(TypeError):
        d.severity = value
    assert d.severity is Severity.Warning


@pytest.mark.parametrize("field", ["code", "message", "context"])
def test_text_fields_take_str_only(field):
    d = make()
    with pytest.raises(TypeError):
        setattr(d, field, b"QV0100")
    with pytest.raises(TypeError):
        setattr(d, field, None)
    setattr(d, field, "\u00e9t\u00e9")
    assert getattr(d, field) == "\u00e9t\u00e9"


def test_appenders_set_their_severity_and_default_context():
    diags = q.DiagnosticList()
    diags.debug("QV0510", "summary")
    diags.info("QV0200", "merged", "ctx")
    diags.warn("QV0005", "unknown key")
    diags.error(code="QV0002", message="undefined", context="rules")
    assert [(d.severity, d.code, d.message, d.context) for d in diags] == [
        (Severity.Debug, "QV0510", "summary", ""),
        (Severity.Info, "QV0200", "merged", "ctx"),
        (Severity.Warning, "QV0005", "unknown key", ""),
        (Severity.Error, "QV0002", "undefined", "rules"),
    ]
    with pytest.raises(TypeError):
        diags.warn(b"QV0005", "bytes are not text")
    with pytest.raises(TypeError):
        diags.add(None)
    with pytest.raises(TypeError):
        diags.append([])
    assert len(diags) == 4


def test_records_cross_as_copies():
    d = make()
    diags = q.DiagnosticList()
    diags.add(d)
    d.message = "changed after add"
    diags.items()[0].code = "QV9999"
    next(iter(diags)).context = "changed through iteration"
    (kept,) = diags.items()
    assert (kept.code, kept.message, kept.context) == ("QV0100", "not found", "a.toml")


def test_append_copies_records_in_order_also_from_itself():
    diags = q.DiagnosticList()
    diags.info("QV0001", "a")
    diags.warn("QV0002", "b")
    other = q.DiagnosticList()
    other.error("QV0003", "c")
    diags.append(other)
    diags.append(diags)
    assert [d.code for d in diags] == ["QV0001", "QV0002", "QV0003"] * 2
    assert len(other) == 1


@pytest.mark.parametrize("severities, has_errors", [
    ([], False),
    ([Severity.Debug, Severity.Info, Severity.Warning], False),
    ([Severity.Warning, Severity.Error], True),
    ([Severity.Fatal], True),
])
def test_has_errors(severities, has_errors):
    diags = q.DiagnosticList()
    for s in severities:
        diags.add(make(severity=s))
    assert diags.has_errors is has_errors
    assert len(diags) == len(severities) and bool(diags) is bool(severities)


def test_empty_list():
    diags = q.DiagnosticList()
    assert diags.items() == [] and list(diags) == []


def test_iterator_is_nested_stays_exhausted_and_keeps_its_list_alive():
    diags = q.DiagnosticList()
    diags.warn("QV0005", "one")
    it = iter(diags)
    assert type(it).__qualname__ == "Diagnostic.DiagnosticIterator"
    assert iter(it) is it
    del diags
    assert next(it).message == "one"
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)


def test_iterator_ignores_records_appended_while_iterating():
    diags = q.DiagnosticList()
    for i in range(3):
        diags.info("QV0200", str(i))
    seen = []
    for d in diags:
        seen.append(d.message)
        for _ in range(100):  # grows the storage the iterator started on
            diags.info("QV0200", "later")
    assert seen == ["0", "1", "2"]
    assert len(diags) == 303
