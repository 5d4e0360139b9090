"""Detector geometry tessellation and export — the quarvel public API."""

import enum
import os
from typing import Iterator, overload

VERSION: str
"""The version of this module, such as "1.2.0"; equal to version()."""
VERSION_MAJOR: int
VERSION_MINOR: int
VERSION_PATCH: int

class Diagnostic:
    """One reported problem: a severity, a code such as "QV0005", a message and a context."""

    class Severity(enum.Enum):
        """How serious a diagnostic is; Error and Fatal count as errors."""

        Debug = 0
        Info = 1
        Warning = 2
        Error = 3
        Fatal = 4

    def __init__(self) -> None:
        """An empty diagnostic: severity Info, empty code, message and context."""

    @property
    def severity(self) -> Diagnostic.Severity:
        """The severity; an int equal to a member's value is taken as that member when set."""

    @severity.setter
    def severity(self, value: Diagnostic.Severity | int) -> None: ...
    @property
    def code(self) -> str:
        """The code, such as "QV0100"."""

    @code.setter
    def code(self, value: str) -> None: ...
    @property
    def message(self) -> str:
        """What happened, in words."""

    @message.setter
    def message(self, value: str) -> None: ...
    @property
    def context(self) -> str:
        """Where it happened: a path, a configuration section or an operation; may be empty."""

    @context.setter
    def context(self, value: str) -> None: ...
    def __repr__(self) -> str: ...

class DiagnosticList:
    """An ordered list of diagnostics; it only grows, and diagnostics go in and out as copies."""

    def __init__(self) -> None:
        """An empty list."""

    def add(self, diagnostic: Diagnostic) -> None:
        """Append a copy of `diagnostic`."""

    def debug(self, code: str, message: str, context: str = "") -> None:
        """Append a diagnostic of severity Debug."""

    def info(self, code: str, message: str, context: str = "") -> None:
        """Append a diagnostic of severity Info."""

    def warn(self, code: str, message: str, context: str = "") -> None:
        """Append a diagnostic of severity Warning."""

    def error(self, code: str, message: str, context: str = "") -> None:
        """Append a diagnostic of severity Error."""

    def append(self, other: DiagnosticList) -> None:
        """Append copies of every diagnostic of `other`, in its order."""

    @property
    def has_errors(self) -> bool:
        """True when any diagnostic has severity Error or Fatal."""

    def items(self) -> list[Diagnostic]:
        """A new list holding a copy of every diagnostic, in order."""

    def __len__(self) -> int: ...
    def __bool__(self) -> bool: ...
    def __iter__(self) -> Iterator[Diagnostic]: ...

class Error(RuntimeError):
    """Raised by every operation of the library that cannot complete; str(e) is the message."""

    code: str
    """The code of the failure, such as "QV0100"."""
    context: str
    """The file, section or operation the failure is about; may be empty."""
    diagnostic: Diagnostic
    """A Diagnostic of severity Fatal made of the code, the message and the context."""
    observed: list[Diagnostic]
    """Every diagnostic recorded before the failure, in order; empty when there were none."""

class SceneConfig:
    """The part of a configuration that the pipeline functions read; SceneConfig() is the default."""

    def __init__(self) -> None:
        """An empty view, which stands for the built-in default configuration."""

    @property
    def valid(self) -> bool:
        """True when the view comes from a loaded configuration."""

class OutputConfig:
    """The part of a configuration that RenderScene.write reads; OutputConfig() is the default."""

    def __init__(self) -> None:
        """An empty view, which stands for the built-in default configuration."""

    @property
    def valid(self) -> bool:
        """True when the view comes from a loaded configuration."""

class Config:
    """A loaded and validated configuration, TOML or Lua."""

    def __init__(self) -> None:
        """An empty configuration (`valid` is False)."""

    @staticmethod
    def read(src: str | os.PathLike[str] | bytes | dict[str, object],
             base_dir: str | os.PathLike[str] | None = None) -> ConfigResult:
        """Load a configuration: a path is a file, a str is TOML text, a dict is turned into TOML."""

    @staticmethod
    def parse(toml: str, base_dir: str | os.PathLike[str] | None = None) -> ConfigResult:
        """Parse TOML text; includes resolve against `base_dir`."""

    @staticmethod
    def check(src: str | os.PathLike[str] | bytes | dict[str, object],
              base_dir: str | os.PathLike[str] | None = None) -> DiagnosticList:
        """Like read, but every problem of the content is returned instead of raised."""

    @staticmethod
    def check_string(toml: str, base_dir: str | os.PathLike[str] | None = None) -> DiagnosticList:
        """Like parse, but every problem of the content is returned instead of raised."""

    @staticmethod
    def formats() -> list[str]:
        """The configuration formats, ["toml", "lua"]."""

    @property
    def scene(self) -> SceneConfig:
        """The SceneConfig view of this configuration."""

    @property
    def output(self) -> OutputConfig:
        """The OutputConfig view of this configuration."""

    @property
    def valid(self) -> bool:
        """True when the configuration was loaded."""

# The three result classes are typed as pairs, so that `config, diags = Config.read(...)` gives each name
# its own type. They are no tuples: unpacking and the two properties are all they offer.

class ConfigResult(tuple[Config, DiagnosticList]):
    """A configuration and its diagnostics; unpacks as (config, diagnostics)."""

    @property
    def config(self) -> Config:
        """The loaded Config."""

    @property
    def diags(self) -> DiagnosticList:
        """The diagnostics of loading and validation."""

class SemanticScene:
    """A semantic scene: the detector geometry as read."""

    def __init__(self) -> None:
        """An empty scene (`valid` is False)."""

    @overload
    @staticmethod
    def read(qvb: bytes) -> SemanticResult:
        """Read a scene from .qvb bytes."""

    @overload
    @staticmethod
    def read(path: str | os.PathLike[str] | bytes, format: str = "") -> SemanticResult:
        """Read a scene from a file; `format` names the reader, empty: the extension decides."""

    @staticmethod
    def formats() -> list[str]:
        """The format names that read and write take."""

    def write(self, path: str | os.PathLike[str] | bytes, format: str = "") -> None:
        """Write the scene as JSON or the binary form; `format` empty: the extension decides."""

    def to_qvb(self) -> bytes:
        """The scene in its binary form."""

    @property
    def valid(self) -> bool:
        """True when the scene holds a scene."""

    @property
    def node_count(self) -> int:
        """The number of nodes."""

    @property
    def log_vol_count(self) -> int:
        """The number of logical volumes."""

    @property
    def shape_count(self) -> int:
        """The number of shapes."""

    @property
    def material_count(self) -> int:
        """The number of materials."""

class SemanticResult(tuple[SemanticScene, DiagnosticList]):
    """A semantic scene and its diagnostics; unpacks as (scene, diagnostics)."""

    @property
    def scene(self) -> SemanticScene:
        """The SemanticScene."""

    @property
    def diags(self) -> DiagnosticList:
        """The diagnostics of the operation."""

class RenderScene:
    """A render scene: meshes, PBR materials and node transforms."""

    def __init__(self) -> None:
        """An empty render scene (`valid` is False)."""

    @overload
    @staticmethod
    def read(qvr: bytes) -> RenderScene:
        """Read a render scene from .qvr bytes."""

    @overload
    @staticmethod
    def read(path: str | os.PathLike[str] | bytes) -> RenderScene:
        """Read a render scene from a .qvr or .qvr.zst file."""

    @staticmethod
    def formats() -> list[str]:
        """The format names that write takes."""

    def write(self, path: str | os.PathLike[str] | bytes, output: OutputConfig = ..., format: str = "") -> None:
        """Write the scene as GLB, glTF, OBJ or the binary render form."""

    def to_qvr(self) -> bytes:
        """The scene in the binary render form."""

    @property
    def valid(self) -> bool:
        """True when the scene holds a scene."""

    @property
    def node_count(self) -> int:
        """The number of render nodes."""

    @property
    def mesh_count(self) -> int:
        """The number of mesh assets."""

    @property
    def material_count(self) -> int:
        """The number of render materials."""

    @property
    def triangle_count(self) -> int:
        """Total triangles across every mesh."""

class RenderResult(tuple[RenderScene, DiagnosticList]):
    """A render scene and its diagnostics; unpacks as (scene, diagnostics)."""

    @property
    def scene(self) -> RenderScene:
        """The RenderScene."""

    @property
    def diags(self) -> DiagnosticList:
        """The diagnostics of the operation."""

def apply_selection(scene: SemanticScene, config: SceneConfig) -> SemanticResult:
    """Apply the configuration's keep/drop selection rules."""

def deduplicate(scene: SemanticScene, config: SceneConfig) -> SemanticResult:
    """Merge equal shapes, logical volumes and materials."""

def tessellate(scene: SemanticScene, config: SceneConfig) -> RenderResult:
    """Mesh the scene into a render scene."""

def build(scene: SemanticScene, config: SceneConfig) -> RenderResult:
    """apply_selection + deduplicate + tessellate, in that order, as one call."""

def version() -> str:
    """The version of the linked library."""
