"""The tarball: the artifact's one folder, packed as every archive of the release is."""

from .steps import pack_tar


def pack(context, artifact, output):
    tree = context.tree(artifact, artifact.build)
    pack_tar(tree, [artifact.root], output, context.source.epoch, compress=True)
