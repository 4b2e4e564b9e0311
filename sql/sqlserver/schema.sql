-- App7316 standalone schema (SQL Server). Statements are separated by lines that hold only ";".
-- Each statement is sent on its own, so CREATE VIEW starts its own batch as SQL Server requires.
CREATE TABLE Company (
  CompCompId       INT NOT NULL CONSTRAINT PK_Company PRIMARY KEY,
  CompDescription1 NVARCHAR(100) NULL
)
;
-- Orders of our own; the order window reads them through the view below.
-- The clustered primary key serves the order query: company first, then the newest ids.
CREATE TABLE Auftrag (
  AufCompanyId   INT NOT NULL,
  AufProcessId   INT NOT NULL,
  AufDescription NVARCHAR(200) NULL,
  AufPrintDate   DATETIME2 NULL,
  CONSTRAINT PK_Auftrag PRIMARY KEY (AufCompanyId, AufProcessId)
)
;
CREATE VIEW Q7316_Auftrags_Liste_G_Status AS
  SELECT AufProcessId AS MaPrProcessId, AufCompanyId AS MaPrCompanyId,
         AufDescription AS SuPrDescription, AufPrintDate AS SuPrPrintDate
  FROM Auftrag
;
CREATE TABLE ProduktKlassen (
  PrKlCompId         INT NOT NULL,
  PrKlProduktClass   INT NOT NULL,
  PrKlDescription    NVARCHAR(100) NULL,
  PrKlCalculationKey INT NOT NULL CONSTRAINT DF_ProduktKlassen_CalcKey DEFAULT 0,
  PrKlDisable        INT NOT NULL CONSTRAINT DF_ProduktKlassen_Disable DEFAULT 0,
  CONSTRAINT PK_ProduktKlassen PRIMARY KEY (PrKlCompId, PrKlProduktClass)
)
;
CREATE TABLE CB_Texte (
  CBTxTextID     INT NOT NULL,
  CBTxLanguageID INT NOT NULL,
  CBTxText       NVARCHAR(200) NULL,
  CONSTRAINT PK_CB_Texte PRIMARY KEY (CBTxTextID, CBTxLanguageID)
)
;
CREATE TABLE CB_Items (
  CBItItemId       INT NOT NULL CONSTRAINT PK_CB_Items PRIMARY KEY,
  CBItTextID       INT NOT NULL,
  CBItTabellenName NVARCHAR(100) NOT NULL,
  CBItFeldName     NVARCHAR(100) NOT NULL
)
;
CREATE INDEX CB_Items_Tab_Feld ON CB_Items (CBItTabellenName, CBItFeldName)
;
