-- Rights of the clerks' role (PostgreSQL), after schema.sql and positions.sql, run by the owner of the
-- tables or a superuser: psql -d auftraege -f grants.sql. Statements are separated by lines that hold
-- only ";". Another role name: replace app7316_clerk everywhere in this file.
-- Then each clerk's login joins the role:
--   CREATE ROLE anna LOGIN PASSWORD '...' IN ROLE app7316_clerk;   (or: GRANT app7316_clerk TO anna;)
-- and "app7316-admin check", run with that login's connect string, proves it.
DO $$
BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'app7316_clerk') THEN
    CREATE ROLE app7316_clerk NOLOGIN;
  END IF;
END
$$
;
-- The schema of the tables (public: PUBLIC may use it unless an administrator revoked that).
GRANT USAGE ON SCHEMA public TO app7316_clerk
;
-- Read only: the companies, the orders, the product classes and the part types.
GRANT SELECT ON Company, Q7316_Auftrags_Liste_G_Status, ProduktKlassen, CB_Texte, CB_Items TO app7316_clerk
;
-- The positions: read, add, change, delete; the version row per order: read, add, count up.
GRANT SELECT, INSERT, UPDATE, DELETE ON App7316Position TO app7316_clerk
;
GRANT SELECT, INSERT, UPDATE ON App7316PositionVersion TO app7316_clerk
;
-- New record ids come from the identity's sequence (nextval).
DO $$
BEGIN
  EXECUTE format('GRANT USAGE ON SEQUENCE %s TO app7316_clerk',
                 pg_get_serial_sequence('app7316position', 'posrecordid'));
END
$$
;
