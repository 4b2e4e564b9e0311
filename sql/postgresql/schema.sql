-- App7316 standalone schema (PostgreSQL). Statements are separated by lines that hold only ";".
-- Names stay unquoted: PostgreSQL folds them to lower case, and so do the windows' unquoted queries.
CREATE TABLE Company (
  CompCompId       INTEGER NOT NULL PRIMARY KEY,
  CompDescription1 VARCHAR(100)
)
;
-- Orders of our own; the order window reads them through the view below.
-- The primary key serves the order query: company first, then the newest ids by a backward scan.
CREATE TABLE Auftrag (
  AufCompanyId   INTEGER NOT NULL,
  AufProcessId   INTEGER NOT NULL,
  AufDescription VARCHAR(200),
  AufPrintDate   TIMESTAMP,
  PRIMARY KEY (AufCompanyId, AufProcessId)
)
;
CREATE VIEW Q7316_Auftrags_Liste_G_Status AS
  SELECT AufProcessId AS MaPrProcessId, AufCompanyId AS MaPrCompanyId,
         AufDescription AS SuPrDescription, AufPrintDate AS SuPrPrintDate
  FROM Auftrag
;
CREATE TABLE ProduktKlassen (
  PrKlCompId         INTEGER NOT NULL,
  PrKlProduktClass   INTEGER NOT NULL,
  PrKlDescription    VARCHAR(100),
  PrKlCalculationKey INTEGER NOT NULL DEFAULT 0,
  PrKlDisable        INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (PrKlCompId, PrKlProduktClass)
)
;
CREATE TABLE CB_Texte (
  CBTxTextID     INTEGER NOT NULL,
  CBTxLanguageID INTEGER NOT NULL,
  CBTxText       VARCHAR(200),
  PRIMARY KEY (CBTxTextID, CBTxLanguageID)
)
;
CREATE TABLE CB_Items (
  CBItItemId       INTEGER NOT NULL PRIMARY KEY,
  CBItTextID       INTEGER NOT NULL,
  CBItTabellenName VARCHAR(100) NOT NULL,
  CBItFeldName     VARCHAR(100) NOT NULL
)
;
CREATE INDEX CB_Items_Tab_Feld ON CB_Items (CBItTabellenName, CBItFeldName)
;
