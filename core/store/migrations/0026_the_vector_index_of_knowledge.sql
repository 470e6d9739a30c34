-- One vector per chunk of every note of a notebook filed in Knowledge. Derived data: every row
-- can be rebuilt from the notes, so there is no foreign key; a deleted note or a notebook taken
-- out of Knowledge just stops matching and the next index pass sweeps its rows up. No note text
-- is copied here.
--
-- ordinal: 0 for a note that fits in one chunk. A vector whose note_rev or notebook_rev (the
-- title is part of the embedded text) differs from the live one is stale and made again.
-- text_hash is the SHA-256 of the exact text embedded, so an unchanged chunk is never embedded
-- twice; model_id names the model and its exact revision, so vectors of different models never
-- mix. vector holds dims little-endian 32-bit floats of a unit vector.

CREATE TABLE knowledge_chunks (
  note_id TEXT NOT NULL,
  ordinal INTEGER NOT NULL,
  notebook_id TEXT NOT NULL,
  note_rev INTEGER NOT NULL,
  notebook_rev INTEGER NOT NULL,
  text_hash TEXT NOT NULL,
  model_id TEXT NOT NULL,
  dims INTEGER NOT NULL,
  vector BLOB NOT NULL,
  embedded_at INTEGER NOT NULL,
  PRIMARY KEY (note_id, ordinal)
) STRICT;

CREATE INDEX knowledge_chunks_by_notebook ON knowledge_chunks(notebook_id);

-- Small facts about the index, such as the chunking version its rows were made with.
CREATE TABLE knowledge_index_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
) STRICT;
