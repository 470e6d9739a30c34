-- Where a notebook is filed. NULL: not filed yet (kept and listed with the contexts it feeds,
-- not searched); 'knowledge': in Knowledge (searched, readable by a permitted AI client);
-- 'archive': put away. Only notebooks written by approving a proposal or a conversion wait for
-- the user's choice, so every notebook that exists now, deleted ones included, is Knowledge.

ALTER TABLE explorations ADD COLUMN destination TEXT
  CHECK (destination IS NULL OR destination IN ('knowledge', 'archive'));

UPDATE explorations SET destination = 'knowledge';

CREATE INDEX explorations_by_destination ON explorations(destination) WHERE deleted_at IS NULL;
