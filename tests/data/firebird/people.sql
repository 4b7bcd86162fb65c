-- A table as account databases hold them: a computed column, arrays, texts in four character
-- sets, a single-precision float and fixed-point numbers up to the limits of their 64-bit
-- storage; a view with a computed column and an expression. The arrays are filled by the tests.

create table PEOPLE (
    ID integer not null primary key,
    NAME varchar(40),
    FULL_NAME computed by (NAME || ' #' || ID),
    LANGUAGES varchar(15) [1:3],
    SCORES numeric(9, 2) [2],
    LATIN varchar(40) character set ISO8859_1,
    WINDOWS varchar(40) character set WIN1252,
    UNI varchar(40) character set UTF8,
    RAW varchar(40) character set NONE,
    RATIO float,
    SALARY numeric(10, 2),
    AMOUNT2 numeric(18, 2),
    AMOUNT4 numeric(18, 4)
);

create view PEOPLE_VIEW (ID, NAME, FULL_NAME, TWICE) as select ID, NAME, FULL_NAME, ID * 2 from PEOPLE;

insert into PEOPLE (ID, NAME, LATIN, WINDOWS, UNI, RAW, RATIO, SALARY, AMOUNT2, AMOUNT4)
values (1, 'Anna', 'Société Générale', '€ „Zoë“ – ½', 'Ζωή 😀 ß', 'café', 0.1, 105900, 92233720368547758.07,
    922337203685477.5807);
insert into PEOPLE (ID, NAME, RAW, RATIO, SALARY, AMOUNT2, AMOUNT4)
values (2, 'Bruno', x'436166E920936F6B94', 1.5, 0.5, -92233720368547758.07 - 0.01,
    -922337203685477.5807 - 0.0001);
insert into PEOPLE (ID, NAME, AMOUNT2, AMOUNT4)
values (3, 'Carla', 1234567890123456.78, 12345678901234.5678);
insert into PEOPLE (ID, NAME, AMOUNT2, AMOUNT4)
values (4, 'Dario', 9007199254740993.01, -99999999999999.9999);
