#!/usr/bin/perl
# Finding what a program needs: the static scan of use/require, the
# compile-time trace, modules only loaded at run time, extension libraries
# with the other files of their auto directories, native libraries beyond
# glibc, files some modules read (Config_heavy.pl, unicore), -M, -X, -I and
# use lib, and the errors for programs that do not compile or use modules
# that are not there.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use TukTest qw(scratch_dir);
use QuibTest qw(write_files packer_lib runtime_dir);
use lib packer_lib(), runtime_dir();
use Quib::Scan qw(module_references);
use Quib::Deps qw(find_dependencies);

my $dir = scratch_dir();

subtest 'static scan' => sub {
    # [line(s) of a program, expected "file:optional" references]
    my @cases = (
        ["use strict; use warnings;",               ['strict.pm:0', 'warnings.pm:0']],
        ["use 5.010; use v5.36; require 5.006;",     []],
        ["no warnings 'once';",                      ['warnings.pm:0']],
        ["sub f { require Foo::Bar; }",              ['Foo/Bar.pm:0']],
        ["my \$ok = eval { require Foo; 1 };",       ['Foo.pm:1']],
        ["eval 'use Foo::Baz; 1' or warn;",          ['Foo/Baz.pm:1']],
        ["require Win32 if \$^O eq 'MSWin32';",      ['Win32.pm:1']],
        ["use if \$] < 5.010, 'MRO::Compat';",       ['if.pm:1', 'MRO/Compat.pm:1']],
        ["use parent qw(Foo Bar::Baz);",             ['parent.pm:0', 'Foo.pm:0', 'Bar/Baz.pm:0']],
        ["use base 'Foo';",                          ['base.pm:0', 'Foo.pm:0']],
        ["use parent -norequire, 'Foo';",            ['parent.pm:0']],
        ["require 'unicore/Name.pl';",               ['unicore/Name.pl:0']],
        ["do 'config.pl';",                          ['config.pl:1']],
        ["# use Commented::Out;",                    []],
        ["print 'please use Foo instead';",          []],
        ["\$obj->require;  Foo::Bar->use;",          []],
        ["=head1 X\n\nuse In::Pod;\n\n=cut\nuse After::Pod;", ['After/Pod.pm:0']],
        ["use Before::End;\n__END__\nuse After::End;", ['Before/End.pm:0']],
    );
    for my $case (@cases) {
        my ($text, $expected) = @$case;
        my @got = map { "$_->{file}:$_->{optional}" } module_references($text);
        is_deeply \@got, $expected, $text =~ s/\n/\\n/gr;
    }
    my ($ref) = module_references("\n\n  require Foo;\n");
    is $ref->{line}, 3, 'the line number';
};

# A program with modules of its own: found at compile time (My::Mod,
# My::Helper), only at run time (My::Late, which pulls in Digest::MD5), an
# autoloading module with its auto files (My::Auto).
write_files("$dir/app",
    'lib/My/Mod.pm'    => "package My::Mod;\nuse strict;\nuse My::Helper;\nsub later { require My::Late }\n1;\n",
    'lib/My/Helper.pm' => "package My::Helper;\n1;\n",
    'lib/My/Late.pm'   => "package My::Late;\nuse Digest::MD5;\n1;\n",
    'lib/My/Auto.pm'   => "package My::Auto;\nuse AutoLoader 'AUTOLOAD';\n1;\n",
    'lib/auto/My/Auto/autosplit.ix' => "sub greet;\n1;\n",
    'lib/auto/My/Auto/greet.al'     => "package My::Auto;\nsub greet { 'hi' }\n1;\n",
    'lib/auto/My/Auto/.packlist'    => "not packed\n",
    'app.pl' => <<'PERL',
use strict;
use My::Mod;
use My::Auto;
use POSIX ();
sub sum { require List::Util; List::Util::sum(@_) }
my $optional = eval { require Not::Installed::Anywhere; 1 };
print "\N{GREEK SMALL LETTER ALPHA}\n";
sub text { open my $fh, '<:encoding(UTF-8)', $_[0] or die; local $/; <$fh> }
PERL
    'uselib.pl' => "use FindBin;\nuse lib \"\$FindBin::Bin/lib\";\nuse My::Mod;\n",
);

my @notes;
sub deps {
    my (%opt) = @_;
    @notes = ();
    return find_dependencies(note => sub { push @notes, $_[0] }, %opt);
}

subtest 'traced and scanned' => sub {
    my $found = deps(script => "$dir/app/app.pl", includes => ["$dir/app/lib"]);
    my $files = $found->{files};
    my %expect = (
        'My/Mod.pm'        => "$dir/app/lib/My/Mod.pm",         # compile time
        'My/Helper.pm'     => "$dir/app/lib/My/Helper.pm",      # compile time, through My::Mod
        'My/Late.pm'       => "$dir/app/lib/My/Late.pm",        # run time, static scan
        'auto/My/Auto/autosplit.ix' => "$dir/app/lib/auto/My/Auto/autosplit.ix",
        'auto/My/Auto/greet.al'     => "$dir/app/lib/auto/My/Auto/greet.al",
    );
    is $files->{$_}, $expect{$_}, "$_ from its file" for sort keys %expect;
    ok !exists $files->{'auto/My/Auto/.packlist'}, 'no .packlist';
    for my $module (qw(POSIX Digest::MD5 List::Util)) {
        (my $path = $module) =~ s{::}{/}g;
        my $last = (split /::/, $module)[-1];
        ok $files->{"$path.pm"}, "$module";
        ok -f ($files->{"auto/$path/$last.so"} // ''), "$module: its extension library";
    }
    ok $files->{$_}, "$_ comes with Config" for qw(Config.pm Config_heavy.pl Config_git.pl);
    ok $files->{'unicore/Name.pl'}, 'charnames: the Unicode name table';
    ok $files->{'PerlIO/encoding.pm'} && $files->{'auto/PerlIO/encoding/encoding.so'} && $files->{'Encode.pm'},
        'an :encoding layer: PerlIO::encoding, with Encode';
    ok $files->{'strict.pm'} && $files->{'AutoLoader.pm'}, 'pragmas and AutoLoader';
    ok !grep({ m{\AQuib/} } keys %$files), "nothing of quib's own";
    like join("\n", @notes), qr/Not::Installed::Anywhere.*app\.pl line 6/, 'an optional module that is missing: a note';
    is_deeply $found->{shlibs}, {}, 'core XS modules need only glibc';

    my $via_use_lib = deps(script => "$dir/app/uselib.pl");
    ok $via_use_lib->{files}{'My/Late.pm'}, 'directories the script adds with use lib are searched';
};

subtest '-M, -X' => sub {
    my $found = deps(script => "$dir/app/app.pl", includes => ["$dir/app/lib"],
                     add => ['Storable', 'Text/Wrap.pm'], exclude => ['POSIX', 'My::Late']);
    my $files = $found->{files};
    ok $files->{'Storable.pm'} && $files->{'auto/Storable/Storable.so'}, '-M Storable, with its library';
    ok $files->{'Text/Wrap.pm'}, '-M as a file name';
    ok !grep({ m{\A(?:auto/)?POSIX\b} } keys %$files), '-X POSIX: neither the module nor its auto files';
    ok !$files->{'My/Late.pm'}, '-X My::Late';
    ok !$files->{'Digest/MD5.pm'}, 'what only an excluded module uses is not followed';

    eval { deps(script => "$dir/app/app.pl", includes => ["$dir/app/lib"], add => ['No::Such::Module']) };
    is $@, "cannot find module No::Such::Module (given with -M)\n", '-M of a module that is not installed';
};

SKIP: {
    my ($bzip2) = grep { -f "$_/Compress/Raw/Bzip2.pm" } @INC;
    skip 'Compress::Raw::Bzip2 is not installed', 1 unless $bzip2;
    subtest 'native libraries beyond glibc' => sub {
        write_files("$dir/bz", 'bz.pl' => "use Compress::Raw::Bzip2;\n");
        my $found = deps(script => "$dir/bz/bz.pl");
        ok $found->{files}{'auto/Compress/Raw/Bzip2/Bzip2.so'}, 'the extension library';
        is_deeply [sort keys %{ $found->{shlibs} }], ['libbz2.so.1.0'], 'libbz2, under the name the loader asks for';
        ok -f $found->{shlibs}{'libbz2.so.1.0'}, 'found on this system';
    };
}

subtest 'errors' => sub {
    write_files("$dir/bad",
        'syntax.pl'   => "use strict;\nmy \$x = ;\n",
        'uses.pl'     => "use strict;\nuse Missing::Module;\n",
        'requires.pl' => "use strict;\nsub f {\n    require Missing::Later;\n}\n",
        'own.pl'      => "use Own::Broken;\n",
        'lib/Own/Broken.pm' => "package Own::Broken;\nsub f { require Missing::Inside }\n1;\n",
        'taint.pl'    => "#!/usr/bin/perl -T\nuse strict;\nprint \"ok\\n\";\n",
    );
    my @cases = (
        ['a syntax error', 'syntax.pl', [],
         qr/\A\Q$dir\E\/bad\/syntax\.pl does not compile:\n.*syntax error at \Q$dir\E\/bad\/syntax\.pl line 2/s],
        ['use of a missing module', 'uses.pl', [],
         qr/\Acannot find module Missing::Module, used at \Q$dir\E\/bad\/uses\.pl line 2\n\z/],
        ['require of a missing module', 'requires.pl', [],
         qr/\Acannot find module Missing::Later, used at \Q$dir\E\/bad\/requires\.pl line 3\n\z/],
        ['a missing module used by an own module', 'own.pl', ["$dir/bad/lib"],
         qr/\Acannot find module Missing::Inside, used at \Q$dir\E\/bad\/lib\/Own\/Broken\.pm line 2\n\z/],
    );
    for my $case (@cases) {
        my ($what, $script, $includes, $error) = @$case;
        my $ok = eval { deps(script => "$dir/bad/$script", includes => $includes); 1 };
        ok !$ok, "$what: fails";
        like $@, $error, "$what: the message";
    }
    my $found = eval { deps(script => "$dir/bad/requires.pl", exclude => ['Missing::Later']) };
    ok $found, '-X accepts a missing module' or diag $@;
    $found = eval { deps(script => "$dir/bad/taint.pl") };
    ok $found && $found->{files}{'strict.pm'}, 'a script with -T on its #! line' or diag $@;
};

done_testing;
