/* The FreeType modules of the Windows build: TrueType outlines and the sfnt tables, nothing else
   (the badge font is one TrueType file). */
FT_USE_MODULE( FT_Driver_ClassRec, tt_driver_class )
FT_USE_MODULE( FT_Module_Class, sfnt_module_class )
FT_USE_MODULE( FT_Module_Class, psnames_module_class )
