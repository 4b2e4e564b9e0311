-- Rights of the clerks' role (SQL Server), after schema.sql and positions.sql, run by the owner of the
-- tables (db_owner): sqlcmd -d Auftraege -i grants.sql. Statements are separated by lines that hold only
-- ";" (sqlcmd wants "GO" lines instead: replace them). Another role name: replace app7316_clerk
-- everywhere in this file. Then each clerk's database user joins the role:
--   CREATE USER anna FOR LOGIN anna;
--   ALTER ROLE app7316_clerk ADD MEMBER anna;
-- and "app7316-admin check", run with that login's connect string, proves it.
IF DATABASE_PRINCIPAL_ID('app7316_clerk') IS NULL CREATE ROLE app7316_clerk
;
-- Read only: the companies, the orders, the product classes and the part types.
GRANT SELECT ON Company TO app7316_clerk
;
GRANT SELECT ON Q7316_Auftrags_Liste_G_Status TO app7316_clerk
;
GRANT SELECT ON ProduktKlassen TO app7316_clerk
;
GRANT SELECT ON CB_Texte TO app7316_clerk
;
GRANT SELECT ON CB_Items TO app7316_clerk
;
-- The positions: read, add (IDENTITY hands out the record id), change, delete; the version row per
-- order: read, add, count up.
GRANT SELECT, INSERT, UPDATE, DELETE ON App7316Position TO app7316_clerk
;
GRANT SELECT, INSERT, UPDATE ON App7316PositionVersion TO app7316_clerk
;
